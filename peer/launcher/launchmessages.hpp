// Every text the launcher prints, in one place: the usage text, the
// messages through Error and Verbose, and the short texts given to perror.
#pragma once

namespace msg {

// Command line
inline constexpr char usage[] =
    "usage: %s [ [-fs] [-nfs] [-v] [-d] [-r<remsh>] [-p<path>]\n\t[-t<timeout>] [-c<command>] [-b<address>] [-k]\n"
    "\t[-h<terminal>] [-m<connections>] [-M<connections>] [-g<seconds>] [-i]\n"
    "\t[-R] [-A<requests>] [-D<requests>] [-Q] -- ] ....\n";
inline constexpr char unknown_request[] = "Unknown request name %s.\n";
inline constexpr char unknown_address[] = "Unknown listening address %s.\n";
inline constexpr char request_line[] = "%.*s %d\n";  // standard output, -Q
inline constexpr char no_argument_block[] = "Couldn't allocate client argument block\n";

// Terminal lookup
inline constexpr char unknown_terminal[] = "Unknown terminal, setup DISPLAY environment variable.\n";
inline constexpr char options_before_separator[] = "%s's own options go before --, as in: %s -d --\n";
inline constexpr char unknown_terminal_name[] = "Unknown terminal name %s.\n";

// Listening socket (perror)
inline constexpr char socket_failed[] = "socket failed";
inline constexpr char bind_failed[] = "bind failed";
inline constexpr char getsockname_failed[] = "getsockaddr failed";
inline constexpr char listen_failed[] = "listen failed";
inline constexpr char port_line[] = "port = %d\n";  // standard output, daemon mode

// Remote start and fallback
inline constexpr char sending_command[] = "sending command";  // perror
inline constexpr char reading_rcmd[] = "reading rcmd data";   // perror
inline constexpr char shell_exec_failed[] = "%s: cannot run the remote shell for %s: %s\n";
inline constexpr char host_based[] = "Attemting to start host based %s\n";
inline constexpr char runs_itself[] =
    "Not starting host based %s: %s is this peer program, which would only start itself again.\n";
inline constexpr char also_failed[] = "  it also failed.\n";

// Waiting for and handling the connection
inline constexpr char timed_out[] = "Timedout attempting to connect to %s on %s.\n";
inline constexpr char accept_failed[] = "Error attempting to connect to %s on %s.\n";
inline constexpr char any_host[] = "any host";  // the terminal of a daemon, which has none
inline constexpr char fork_failed[] = "fork failed";  // perror, -k
// A daemon that keeps listening: its limits and its accept failures, each
// reported once for as long as it lasts.
inline constexpr char too_many[] = "Connection from %s refused: %d connections served at once.\n";
inline constexpr char too_many_from[] = "Connection from %s refused: %d connections from that address at once.\n";
inline constexpr char opening_timed_out[] = "Connection from %s closed: no connection request within %d seconds.\n";
inline constexpr char accept_failing[] = "Error accepting a connection: %s; trying again.\n";
// Started by inetd or by systemd.
inline constexpr char not_a_socket[] = "Standard input is not a TCP socket.\n";
inline constexpr char activation_failed[] = "Socket activation failed: %s.\n";
inline constexpr char activation_count[] = "Socket activation: %d sockets passed, one listening TCP socket expected.\n";
inline constexpr char activation_kind[] = "Socket activation: the socket passed is not a listening TCP socket.\n";
// The log of connections, in every mode that watches them.
inline constexpr char connection_accepted[] = "Connection from %s port %d\n";
inline constexpr char connection_ended[] =
    "Connection from %s port %d ended after %.3f s: %u requests served, %u refused, %s.\n";
inline constexpr char watch_failed[] = "cannot watch the connection";  // perror
// How a watched connection ended.
inline constexpr char end_closed[] = "closed by the client";
inline constexpr char end_broken[] = "broken";
inline constexpr char end_exit[] = "_exit";
inline constexpr char end_exec[] = "exec";
inline constexpr char end_limit[] = "a limit";
inline constexpr char handling[] = "Handling connection for peer %d\n";
inline constexpr char unexpected_host[] = "Response from unexpected host.\n";
inline constexpr char keepalive_failed[] = "couldn't set keepalive";  // perror
inline constexpr char nodelay_failed[] = "couldn't set tcp_nodelay";  // perror
inline constexpr char accepted[] = "Accepted connection from peer.\n";
inline constexpr char start_servicing[] = "Start servicing peer(%d)\n";
inline constexpr char servicing_complete[] = "Servicing peer(%d) complete\n";

}  // namespace msg
