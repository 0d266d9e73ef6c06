#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Every source, build and script file names its licence: tests/spdx.sh SOURCE_DIR
set -euo pipefail
cd "$1"
missing=$(find . -path ./.git -prune -o -path './build*' -prune -o -path '*/node_modules' -prune -o \
  -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.in' -o -name '*.y' -o -name '*.re' \
  -o -name 'CMakeLists.txt' -o -name '*.cmake' -o -name '*.sh' -o -name '*.map' -o -name '*.js' \
  -o -name '*.py' -o -name '*.scd' -o -name '*.template' -o -name '*.env' \
  -o -path './scripts/*' \) -print | xargs grep -L 'SPDX-License-Identifier: ' || true)
if [[ -n $missing ]]; then
  echo "no SPDX-License-Identifier line in:"; echo "$missing"; exit 1
fi
