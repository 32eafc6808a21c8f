/*
 * Walks every client of the sequencer and every port of each, copying port number, capability bits
 * and names into plain values that outlive the ALSA info structures.
 */
#include "midi/AlsaSeqPorts.h"

std::vector<TAlsaSeqPortCaps> ListAlsaSeqPorts(snd_seq_t* seq) {
  snd_seq_client_info_t* clientInfo = nullptr;
  snd_seq_port_info_t* portInfo = nullptr;
  snd_seq_client_info_alloca(&clientInfo);
  snd_seq_port_info_alloca(&portInfo);
  std::vector<TAlsaSeqPortCaps> ports;
  // Client -1 makes snd_seq_query_next_client start at the first client; port -1 below restarts
  // the port walk for each client.
  snd_seq_client_info_set_client(clientInfo, -1);
  while (snd_seq_query_next_client(seq, clientInfo) >= 0) {
    const int client = snd_seq_client_info_get_client(clientInfo);
    snd_seq_port_info_set_client(portInfo, client);
    snd_seq_port_info_set_port(portInfo, -1);
    while (snd_seq_query_next_port(seq, portInfo) >= 0) {
      ports.push_back({client, snd_seq_port_info_get_port(portInfo),
                       snd_seq_port_info_get_capability(portInfo),
                       snd_seq_client_info_get_name(clientInfo),
                       snd_seq_port_info_get_name(portInfo)});
    }
  }
  return ports;
}
