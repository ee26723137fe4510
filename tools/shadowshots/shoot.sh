#!/usr/bin/env bash
# The windows that draw a shadow, on a plain virtual X server (no
# compositing manager), as the screen shows them:
#   tools/shadowshots/shoot.sh OUTDIR [BUILD_DIR]
exec bash "$(dirname "$0")/../common/onxvfb.sh" shadowshots "$@"
