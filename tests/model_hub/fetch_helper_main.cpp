// Fetches one model size and prints the snapshot folder: a second process for the tests that
// run two fetches at once. Usage: model_hub_fetch_helper <size> <output folder>
// (the hub comes from HF_ENDPOINT). Exit code 0 on success, 1 on a fetch error.

#include "model_download.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: model_hub_fetch_helper <size> <output folder>\n";
        return 2;
    }
    try {
        std::cout << parlomi::download_model(argv[1], argv[2]).string() << "\n";
        return 0;
    } catch (const parlomi::ModelFetchError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
