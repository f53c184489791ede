#include "webserver.h"

int main(void) {
  return WEBSERVER_Main();
}
