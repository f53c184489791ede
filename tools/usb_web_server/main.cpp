#include "webserver.h"
#include "sys/sys.h"

int main(void) {
  /* Before any thread: a file being replaced is not left behind by the
   * signal that ends the program. */
  SYS_TakeTerminationSignals();
  return WEBSERVER_Main();
}
