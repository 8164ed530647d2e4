#include "app/startup.h"

int main(int, char** argv) { return quarvo::app::runProgram(argv[0]); }
