#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# A man page's source names the same long options as the tool's --help.
# man_pages.sh PAGE.scd TOOL [LAUNCHER...]
set -euo pipefail
page=$1; shift
help=$("$@" --help)
options() { grep -oE -- '--[a-z][a-z-]+' | sort -u; }
in_help=$(options <<<"$help")
in_page=$(options <"$page")
if [[ $in_help != "$in_page" ]]; then
  echo "options differ between $* --help (<) and $page (>):"
  diff <(echo "$in_help") <(echo "$in_page") || true
  exit 1
fi
echo "$(wc -l <<<"$in_help") options in both"
