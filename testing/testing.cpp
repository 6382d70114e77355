// The shared test helpers: the session harness, the pseudo-terminal runner and their fakes.
