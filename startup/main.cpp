/*
 * Runs the server; its result becomes the process's exit code.
 */
#include "startup/server.h"

int main(int argc, char** argv) {
  vx::Server server;
  return server.run(argc, argv);
}
