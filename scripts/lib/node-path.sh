# Sourced (not run) by every script that runs node: puts the project's own Node.js first on PATH.
# The tools need Node.js 20 or newer (playwright-core, node --test --test-concurrency). Where the
# system's node is older (Debian 12 ships 18), scripts/install-deps.sh unpacks this pinned Node into
# QUENRA_NODE_DIR; until then, or where the system's node is new enough, the folder does not exist
# and PATH finds the system's node as before.
QUENRA_NODE_VERSION=20.20.2
QUENRA_NODE_MIN_MAJOR=20
QUENRA_NODE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/.tools/node-$QUENRA_NODE_VERSION"
case ":$PATH:" in
  *":$QUENRA_NODE_DIR/bin:"*) ;;
  *) PATH="$QUENRA_NODE_DIR/bin:$PATH" ;;
esac
export PATH
