// quormail, the mail relay.
#include "relay/ui/relayapp.h"

int main(int argc, char** argv) {
  return quorin::RunRelay(argc, argv);
}
