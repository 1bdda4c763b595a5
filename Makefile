# The two entry points of a fresh Debian machine (both install what is missing, build and run).
.PHONY: demo test
demo:
	bash scripts/demo.sh
test:
	bash scripts/test.sh
