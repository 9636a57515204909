// The program that compiles the test programs' shared precompiled header
// (see zelvo_test_headers in cmake/Zelvo.cmake). It does nothing.
int main() {
    return 0;
}
