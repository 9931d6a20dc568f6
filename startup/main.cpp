// Tessivane's entry point.

#include "startup/startup.h"

int main(int argc, char** argv) { return tessivane::RunApplication(argc, argv); }
