# The entry points of a fresh Debian machine (each installs what is missing, builds and runs).
.PHONY: demo test fuzz
demo:
	bash scripts/demo.sh
test:
	bash scripts/test.sh
# Each fuzzing target for FUZZ_SECONDS (default 300) on its corpus; `make test` runs them briefly.
fuzz:
	bash scripts/deps.sh
	bash scripts/fuzz.sh $(FUZZ_SECONDS)
