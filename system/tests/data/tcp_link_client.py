# The analysis application's end of the TCP command link, for the tests: connects to 127.0.0.1 at
# the port, sends every chunk (given in hex) in a write of its own, then prints how the connection
# ended: "closed" (the server closed it) or "reset" (the server aborted it).
#   tcp_link_client.py <port> half-close|keep <chunk>...
# A chunk is hex, or "<count>x<hex>" for the bytes repeated count times (long lines do not fit
# on a command line).
# half-close ends the sending side after the chunks, so that the server sees the end of the
# stream; keep leaves it open, for cases where the server must close the connection itself.
import socket
import sys

port = int(sys.argv[1])
mode = sys.argv[2]


def chunk_bytes(text):
    count, _, repeated = text.rpartition("x")
    return bytes.fromhex(repeated) * (int(count) if count else 1)


chunks = [chunk_bytes(chunk) for chunk in sys.argv[3:]]
connection = socket.create_connection(("127.0.0.1", port), timeout=30)
connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
try:
    for chunk in chunks:
        connection.sendall(chunk)
    if mode == "half-close":
        connection.shutdown(socket.SHUT_WR)
    while connection.recv(4096):
        pass
    print("closed")
except (ConnectionResetError, BrokenPipeError):
    print("reset")
except socket.timeout:
    print("timeout")
