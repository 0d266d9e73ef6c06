#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The shared library exports kolm_* functions and nothing else, and has a SONAME.
# exported_symbols.sh LIBRARY [OBJDUMP NM]: a cross build passes the target's tools.
set -euo pipefail
lib=$1 objdump=${2:-objdump} nm=${3:-nm}
soname=$("$objdump" -p "$lib" | awk '$1 == "SONAME" {print $2}')
if [[ -z $soname ]]; then echo "no SONAME in $lib"; exit 1; fi
echo "SONAME $soname"
# Defined dynamic symbols, leaving out the version node (type A).
exported=$("$nm" -D --defined-only "$lib" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | sort -u)
stray=$(grep -v '^kolm_' <<<"$exported" || true)
if [[ -n $stray ]]; then
  echo "symbols outside kolm_*:"; echo "$stray"; exit 1
fi
count=$(wc -l <<<"$exported")
echo "exports $count kolm_* symbols"
grep -qx kolm_filter_new <<<"$exported"
grep -qx kolm_error_quark <<<"$exported"
for name in kolm_filter_explain_error kolm_error_get_fault kolm_property_to_string kolm_filter_check \
    kolm_filter_url_params kolm_filter_get_normal_form \
    kolm_filter_ref kolm_filter_unref kolm_filter_get_type kolm_event_serializer_get_type \
    kolm_notification_serializer_get_type kolm_error_get_type kolm_property_get_type \
    kolm_get_major_version kolm_check_version; do
  grep -qx "$name" <<<"$exported"
done
