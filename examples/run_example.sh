#!/usr/bin/env bash
# Runs quellixrun from the given build folder on the example.
set -uo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
"$build/quellixrun"
echo "quellixrun ended with exit status $?"
