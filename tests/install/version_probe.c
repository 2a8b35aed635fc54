/*
 * Prints the version that the linked library reports, as MAJOR.MINOR.PATCH.BUILD, and fails
 * when the header it was compiled with names another one.
 */
#include <netsession.h>
#include <stdio.h>

int main(void) {
  int32_t version[4] = {-1, -1, -1, -1};
  if (NETSESSION_GetVersion(version) != version) {
    fprintf(stderr, "NETSESSION_GetVersion did not return its argument\n");
    return 1;
  }
  printf("%d.%d.%d.%d\n", (int)version[0], (int)version[1], (int)version[2], (int)version[3]);
  if (version[0] != NETSESSION_VERSION_MAJOR || version[1] != NETSESSION_VERSION_MINOR ||
      version[2] != NETSESSION_VERSION_PATCH || version[3] != NETSESSION_VERSION_BUILD) {
    fprintf(stderr, "the header says %d.%d.%d.%d\n", NETSESSION_VERSION_MAJOR,
            NETSESSION_VERSION_MINOR, NETSESSION_VERSION_PATCH, NETSESSION_VERSION_BUILD);
    return 1;
  }
  return 0;
}
