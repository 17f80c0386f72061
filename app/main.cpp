#include <iostream>

#include "app/entry.h"

int main(int argc, char** argv) { return quellix::RunProgram(argc, argv, std::cout, std::cin); }
