/* A small library that the binding tests load at run time. */
int sample_add(int a, int b) { return a + b; }
const char *sample_name(void) { return "sample"; }
