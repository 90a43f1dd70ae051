/*
 * Posts a note through ssm, then logs it behind a marker.
 */
#include "uucodec/note.h"

#include "common/bbsdata.h"
#include "common/log.h"

void send_note(const std::string& note) {
  ssm(note);
  net_log(1, "\n \xFE %s", note.c_str());
}
