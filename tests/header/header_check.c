/* Compiles the public header as C: a host written in C must be able to use it,
   and on 32-bit builds its offset assertions run here too. */
#include "b1reader.h"

int b1HeaderCheck(void) {
  return (int)sizeof(ContainerReaderInterface);
}
