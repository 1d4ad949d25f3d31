/* fake_libssl.c - a "libssl.so.3" without OpenSSL's functions, found first
   by the run path of the test that shows how a TLS start fails when the
   library it loads is not a usable OpenSSL. */
int rz_fake_libssl(void) { return 0; }
