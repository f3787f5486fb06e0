// labels: e2e slow
// cost: 140
// The kill table of lifecyclekille2e_test.cpp with the service running
// (ondemand, started through zuvd.sh): after each kill the service is started
// again for a pass at once, which does the repair; the command line's own
// recovery then finds the service working and leaves the state to it. A host
// reset ends the service, which starts again as at boot.
#define ZUV_KILL_TABLE_WITH_SERVICE true
#define ZUV_KILL_TABLE_NAME WithService
#include "lifecyclekille2e_test.cpp"
