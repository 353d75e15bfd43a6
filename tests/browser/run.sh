#!/usr/bin/env bash
# The browser test of `ogt serve`: installs its driver (puppeteer-core, the exact versions of
# package-lock.json, no browser of its own) into the build tree once, then runs the scenario
# against Debian's chromium. Screenshots of each step are kept in BUILD/browser/artifacts.
#
#   bash tests/browser/run.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
dir="$build/browser"
mkdir -p "$dir"
for tool in node npm; do
    command -v "$tool" >/dev/null || { echo "browser test: no $tool (bash scripts/setup.sh test)"; exit 1; }
done
# Installed again only when the lock file changed.
if ! cmp -s "$here/package-lock.json" "$dir/package-lock.json" || [ ! -d "$dir/node_modules" ]; then
    cp "$here/package.json" "$here/package-lock.json" "$dir/"
    (cd "$dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
cp "$here/serve_page.mjs" "$dir/"
exec node "$dir/serve_page.mjs" "$build/bin" "$dir/work" "$dir/artifacts"
