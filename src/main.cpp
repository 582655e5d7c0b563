// The process entry: runs the command line and turns failures into exit codes.
#include "cli/entry.h"

int main(int argc, char** argv) { return zelkor::_main(argc, argv); }
