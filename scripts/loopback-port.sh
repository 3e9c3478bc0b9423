# Sourced by scripts that start servers of their own: a loopback port that is free at the moment of asking.
#   free_loopback_port   prints the port
free_loopback_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
