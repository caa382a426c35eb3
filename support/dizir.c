/* The support library the module looks for beside itself. The module only
   checks that this function exists; it never calls it. */
#if defined(_WIN32)
#define DIZIR_EXPORT __declspec(dllexport)
#else
#define DIZIR_EXPORT __attribute__((visibility("default")))
#endif

/* Reports that it inflates nothing: returns -1 for any input. */
DIZIR_EXPORT int QDinflateZmembuf(const void *input, unsigned inputSize, void *output,
                                  unsigned *outputSize) {
  (void)input;
  (void)inputSize;
  (void)output;
  if (outputSize) *outputSize = 0;
  return -1;
}
