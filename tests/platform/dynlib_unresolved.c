/* A library needing a function nobody provides: refused when it is bound. */
extern int rz_nowhere_defined(int);
int unresolved_call(int a) { return rz_nowhere_defined(a); }
