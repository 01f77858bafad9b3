#!/usr/bin/env bash
# Renders a man page with all of groff's warnings on; any warning fails. The
# page must also have the sections that every page of the tool chain has.
set -euo pipefail
page=$1
warnings=$(groff -man -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "$warnings"
  exit 1
fi
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -Eq "^\.SH \"?$section\"?\$" "$page" || { echo "$page has no $section section"; exit 1; }
done
echo "$page renders without warnings"
