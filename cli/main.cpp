/*
 * Runs RunBatch on the arguments after argv[0] and returns its exit status.
 */
#include <string>
#include <vector>

#include "Batch.h"

int main(int argc, char** argv) {
    return RunBatch(std::vector<std::string>(argv + 1, argv + argc));
}
