// Tessivane's entry point.

#include "startup.h"

int main(int argc, char** argv) { return tessivane::RunApplication(argc, argv); }
