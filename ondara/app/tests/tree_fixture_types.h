// Types of the variable-tree fixtures: a structure holding an array of
// structures, which hold a two-dimensional array, bit fields and an unnamed
// union.
#pragma once
struct Inner {
  short v[2][3];
  struct {
    unsigned lo : 4;
    unsigned hi : 12;
  } bits;
  union {
    float f;
    unsigned char raw[4];
  };
};
struct Outer {
  int id;
  Inner in[3];
};
