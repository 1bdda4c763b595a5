# The two entry points of a fresh Debian machine (both install what is missing, build and run).
.PHONY: demo test docs
demo:
	bash scripts/demo.sh
test:
	bash scripts/test.sh
# Rewrites docs/cli/reference.md from the command tree (after adding or changing a command).
docs:
	cmake --preset release >/dev/null
	cmake --build --preset release --target larkspan_exe
	build/release/bin/larkspan docs generate
