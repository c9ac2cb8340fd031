/* A library for the run-time loader's tests. */

int infra_load_target_answer(void) { return 42; }
