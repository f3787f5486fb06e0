// Row operations of CHIntent. This build has no table mapping yet, so nothing
// is stored: every operation reports failure.
#include "hintent.h"

int CHIntent::insert(int, const QString &) { return 0; }

int CHIntent::save(bool) { return 0; }

bool CHIntent::remove() { return false; }
