#pragma once
// The sequencer's ports as they are now: the one walk over its clients and
// their ports that both the outputs and the input list from.

#include <alsa/asoundlib.h>

#include <string>
#include <vector>

struct TAlsaSeqPortCaps {
  int Client = 0;
  int Port = 0;
  unsigned Capability = 0;  // SND_SEQ_PORT_CAP_* bits
  std::string ClientName;
  std::string PortName;
};

std::vector<TAlsaSeqPortCaps> ListAlsaSeqPorts(snd_seq_t* seq);
