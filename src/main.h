// Tarvel: the driver's pieces, declared for the tests that run them
// in-process. The program itself only needs main().
#ifndef TARVEL_MAIN_H
#define TARVEL_MAIN_H

#include <istream>
#include <string>

// Creates the score file with the default table when it cannot be read.
void verifierScores();

// Reads the record table from `Records` into the ten values.
void lireScores(std::istream& Records, std::string& champion1,
                std::string& champion2, std::string& champion3,
                std::string& champion4, std::string& champion5, int& record1,
                int& record2, int& record3, int& record4, int& record5);

// Writes the record listing to standard output.
void afficherScores(const std::string& champion1, const std::string& champion2,
                    const std::string& champion3, const std::string& champion4,
                    const std::string& champion5, int record1, int record2,
                    int record3, int record4, int record5);

// The whole run on standard input and output; returns the exit status.
int dialogue();

#endif
