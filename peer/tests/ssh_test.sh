#!/usr/bin/env bash
# peer through a real remote shell: an sshd of our own on a loopback port,
# with host and user keys made here, and a small wrapper that points ssh at
# it. peer -r runs the wrapper as its remote shell; the wrapper logs in on
# the "terminal" (this machine, 127.0.0.1) and starts the demo client there
# in the background, the way a terminal starts a client; the client connects
# back and is served. A second run logs in with a key the server does not
# know: ssh's refusal is relayed and ends the start.
#
#   ssh_test.sh <peer program> <democlient program>
#
# Exit status 77 (a skip) only when sshd cannot run here: no sshd, no
# privilege separation directory, or no port it can bind.
set -uo pipefail
peer=${1:?peer program}
democlient=${2:?democlient program}
sshd=/usr/sbin/sshd
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; failed=1; }

[ -x "$sshd" ] || skip "no $sshd (openssh-server; scripts/setup installs it)"
command -v ssh >/dev/null && command -v ssh-keygen >/dev/null || skip "no ssh or ssh-keygen (openssh-client)"
# sshd started by root wants its privilege separation directory.
if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then
    mkdir -p -m 0755 /run/sshd 2>/dev/null || skip "cannot create /run/sshd, which sshd needs when run as root"
fi

umask 022
work=$(mktemp -d)
daemon=
failed=0
cleanup() {
    if [ -n "$daemon" ]; then
        kill "$daemon" 2>/dev/null
        wait "$daemon" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
cd "$work" || exit 1

ssh-keygen -q -t ed25519 -N '' -C host -f hostkey || exit 1
ssh-keygen -q -t ed25519 -N '' -C user -f userkey || exit 1
ssh-keygen -q -t ed25519 -N '' -C stranger -f strangerkey || exit 1
cp userkey.pub authorized_keys

free_port() {
    perl -MIO::Socket::INET -e \
        'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => 0)->sockport, "\n"'
}

# Starts sshd on a free port; a port taken between the choice and the bind
# is tried again with another one. Sets port and daemon.
start_sshd() {
    local attempt
    for attempt in 1 2 3 4 5; do
        port=$(free_port) || skip "no free loopback port"
        cat >sshd_config <<EOF
ListenAddress 127.0.0.1:$port
HostKey $work/hostkey
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd.pid
StrictModes no
UsePAM no
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
EOF
        "$sshd" -t -f sshd_config >sshd.log 2>&1 || { cat sshd.log; fail "sshd rejects the configuration"; exit 1; }
        "$sshd" -D -e -f "$work/sshd_config" 2>sshd.log &
        daemon=$!
        local i
        for i in $(seq 1200); do
            if ! kill -0 "$daemon" 2>/dev/null; then
                wait "$daemon" 2>/dev/null
                daemon=
                break
            fi
            grep -q "Server listening on 127.0.0.1 port $port" sshd.log && return 0
            sleep 0.05
        done
        [ -n "$daemon" ] && { cat sshd.log; fail "sshd did not listen within a minute"; exit 1; }
        grep -q "Cannot bind any address\|Address already in use" sshd.log ||
            { cat sshd.log; fail "sshd ended at start"; exit 1; }
    done
    skip "sshd could not bind a loopback port: $(tr '\n' ' ' <sshd.log)"
}
start_sshd

echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 hostkey.pub)" >known_hosts

# The remote shell peer runs: wrapper terminal command words... As a remote
# shell does, it has the login shell on the terminal read the words joined
# by blanks, so words escaped for a shell arrive whole. The client runs in
# the background with its output on the terminal's console, and the wrapper
# writes nothing and exits 0 once it is started. The key is the wrapper's
# own name after "ssh-".
mkdir bin
make_wrapper() {
    cat >"bin/ssh-$1" <<EOF
#!/bin/sh
terminal=\$1
shift
exec ssh -n -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=yes \\
    -o UserKnownHostsFile=$work/known_hosts -o GlobalKnownHostsFile=/dev/null \\
    -o LogLevel=ERROR -o ConnectTimeout=10 -o IdentitiesOnly=yes -i $work/$1 \\
    -p $port -l "$(id -un)" "\$terminal" "exec </dev/null >>$work/console 2>&1; \$* &"
EOF
    chmod 755 "bin/ssh-$1"
}
make_wrapper userkey
make_wrapper strangerkey

mkdir share share/docs
printf 'Welcome to the host.\nRead over ssh.\n' >share/motd
ln -s motd share/motd.link
: >console

# Runs peer with the given options and the client's words; sets status and
# leaves its standard output and error in out and err. The client is named
# by its full path (-c), since the terminal's PATH does not hold it; -nfs,
# so that a fallback could not pass for the client's run.
run_peer() {
    local options=$1
    shift
    status=0
    # shellcheck disable=SC2086
    PATH="$work/bin:$PATH" timeout 60 "$peer" $options -nfs -v -t20 -h127.0.0.1 \
        "-c$democlient" -- "$@" >out 2>err || status=$?
}

# The client's console, once it has written its last line: how the peer
# ended, or why it could not be reached ("connect to peer: ..."; not the
# "connected to port" line, which comes first). At most a minute.
wait_console() {
    local i
    for i in $(seq 1200); do
        grep -q "the peer closed\|did not close\|democlient: connect to peer" console && return 0
        sleep 0.05
    done
    return 1
}

expect_line() {
    grep -qxF -- "$2" "$1" || fail "$1 lacks the line: $2"
}

# The client started through ssh, served to its end.
run_peer -rssh-userkey "two words" "semi;colon" -ls "$work/share" -cat "$work/share/motd"
[ "$status" -eq 0 ] || fail "peer ended with status $status"
[ -s out ] && fail "peer relayed output from the remote shell: $(cat out)"
wait_console || fail "the client wrote no last line"
expect_line console "democlient: words [two words] [semi;colon]"
expect_line console "democlient: $work/share holds 5 entries (handle 1):"
expect_line console "democlient:   docs         040755     $(stat -c %s share/docs) bytes"
expect_line console "democlient:   motd         100644       36 bytes"
expect_line console "democlient:   motd.link    120777        4 bytes -> motd"
expect_line console "democlient: | Read over ssh."
expect_line console "democlient: the peer closed the connection"
expect_line err "Accepted connection from peer."
grep -q "Attemting to start host based" err && fail "peer fell back to the host-based client"
grep -q "Accepted publickey for $(id -un) from 127.0.0.1" sshd.log || fail "sshd saw no login"
if [ "$failed" -ne 0 ]; then
    echo "-- peer's output:"; cat out; echo "-- peer's log:"; cat err
    echo "-- console:"; cat console; echo "-- sshd's log:"; cat sshd.log
fi

# A key the server refuses: ssh's message is the remote shell's output,
# relayed on peer's standard output, and counts as a failed start; with
# -nfs peer ends with status 1 and no client ever connects.
: >console
run_peer -rssh-strangerkey "never run"
[ "$status" -eq 1 ] || fail "refused login: peer ended with status $status, not 1"
grep -q "Permission denied" out || fail "refused login: ssh's message was not relayed: $(cat out)"
grep -q "Accepted connection" err && fail "refused login: a connection was served"
[ -s console ] && fail "refused login: a client ran: $(cat console)"

[ "$failed" -eq 0 ] && echo "PASS: the client started through sshd on port $port and was served"
exit "$failed"
