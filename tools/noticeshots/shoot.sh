#!/usr/bin/env bash
# The pop-up notices as real X windows on a virtual X server:
#   tools/noticeshots/shoot.sh OUTDIR [BUILD_DIR]
exec bash "$(dirname "$0")/../common/onxvfb.sh" noticeshots "$@"
