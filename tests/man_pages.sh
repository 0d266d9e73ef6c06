#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# A man page's source names the same long options as the tool's --help, and
# the written page (when KOLM_MAN_PAGE names it) shows the source's literal
# blocks as they stand, so a pasted example runs as written.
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

if [[ -n ${KOLM_MAN_PAGE:-} ]]; then
  # scdoc's escapes undone: \& is nothing, \\ and \e one backslash.
  literal_source=$(sed -n '/^```$/,/^```$/{/^```$/d;s/\\\\/\\/g;p}' "$page")
  literal_page=$(sed -n '/^\.nf$/,/^\.fi$/{/^\.\(nf\|fi\|RS\|RE\)/d;s/\\&//g;s/\\\\/\\/g;s/\\e/\\/g;p}' "$KOLM_MAN_PAGE")
  if [[ $literal_source != "$literal_page" ]]; then
    echo "the literal blocks of $KOLM_MAN_PAGE (>) differ from $page (<):"
    diff <(echo "$literal_source") <(echo "$literal_page") || true
    exit 1
  fi
  echo "literal blocks as written"
fi
