# The entry points of a fresh Debian machine (each installs what is missing, builds and runs).
.PHONY: demo test docs fuzz
demo:
	bash scripts/demo.sh
test:
	bash scripts/test.sh
# Rewrites docs/cli/reference.md from the command tree (after adding or changing a command).
docs:
	cmake --preset release >/dev/null
	cmake --build --preset release --target larkspan_exe
	build/release/bin/larkspan docs generate
# Each fuzzing target for FUZZ_SECONDS (default 300) or FUZZ_RUNS executions on its corpus;
# `make test` runs them briefly.
fuzz:
	bash scripts/deps.sh
	bash scripts/fuzz.sh $(FUZZ_SECONDS)
