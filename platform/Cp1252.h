#pragma once

// Windows-1252, the code page of the files and notes older versions of the program wrote: the
// character for one byte (undefined bytes map to the C1 control of the same number), and the byte
// for a character, or -1 when the page has none.
char16_t DecodeCp1252(unsigned char byte);
int EncodeCp1252(char16_t ch);
