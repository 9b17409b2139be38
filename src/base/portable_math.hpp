// The elementary functions of the battle, worked out the same way on every
// platform. The battle is chaotic: a last-bit difference in one std::sin grows
// into another battle within seconds, and the C libraries of Linux and Windows
// round sin, cos, atan2, hypot, exp and pow differently. These use only IEEE
// double +, -, *, / and sqrt (correctly rounded everywhere) and exact bit work,
// so a seed gives the same battle, bit for bit, wherever it runs.
//
// All are within one unit in the last place of the true value (most are
// correctly rounded); special values follow the C library's rules.
#pragma once

namespace lumarch::pmath {

double sin(double x);
double cos(double x);
double atan2(double y, double x);
double hypot(double x, double y);
double exp(double x);
double pow(double x, double y);

}  // namespace lumarch::pmath
