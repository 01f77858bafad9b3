// 2kim: converts a KIM, GIF, PCX, BMP, PNG, JPEG, TIFF, PNM or TGA picture
// into a KIM file, optionally adding an 8-, 16- or 32-bit plane and leaving one
// plane out of the file.
#pragma once

// The whole run: switches, loading, conversion, strip and save. Prints its
// trace to standard output and returns the exit status.
int main_2kim(int argc, char **argv);
