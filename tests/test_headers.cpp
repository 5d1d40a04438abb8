// The unit that builds the test programs' shared precompiled header; it holds no tests.
