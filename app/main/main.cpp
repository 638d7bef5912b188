// Entry point of quilview. Start-up grows here as the subsystems land.
#include <stdio.h>

int main(int, char**) {
  printf("Quillmap\n");
  return 0;
}
