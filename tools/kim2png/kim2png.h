// kim2png: writes one plane of a KIM image as a PNG file, so that what 2kim
// made can be looked at with any viewer.
//
//   kim2png IMAGE.kim OUT.png [8|16|24|32|z]
//
// Without a plane, the deepest colour plane present is written (32, else 24,
// else 16, else 8). The 8-bit plane becomes a paletted PNG with the image's
// 256-entry palette; the 16-bit plane is expanded from 5-6-5 to 8 bits per
// component by repeating each component's top bits (so 0x1F gives 255); the
// 24-bit plane and the 32-bit plane (whose fourth byte is no alpha) become RGB;
// the depth plane becomes 16-bit grey, from the smallest value present (black)
// to the largest (white), the values taken as signed 32-bit numbers.
//
// An image whose planes the file holds only in part (a cut file) is still
// written, the missing part black, after one line on standard error that
// names the file and what it lacks; the status is then 2.
//
// Exit status: 0 success, 1 usage error, 2 when the image cannot be read, is
// cut short, lacks the plane, or the PNG file cannot be written.
#pragma once

// The whole run; returns the exit status.
int kim2png_main(int argc, char **argv);
