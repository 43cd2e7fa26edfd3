"""Hosts a coded session on the ports given, until the file `stop` appears.

Usage: velmora script session_host.py UDP_PORT TCP_BASE CODE FOLDER
Writes FOLDER/ready once the server runs and FOLDER/host.json at the end
(the participants it saw at most).
"""
import json
import os
import sys
import time

import korvane

udp, tcp, code, folder = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
korvane.ConfigManager.SetIntVariable("serverUDPPort", udp)
korvane.ConfigManager.SetIntVariable("serverTCPBasePort", tcp)
server = driver.GetApp().GetCore().GetLocalServer()
server.SetAccessCode(code)
server.Run("session-test-host")
assert server.IsRunning()
open(os.path.join(folder, "ready"), "w").close()
most = 0
deadline = time.monotonic() + 240
while not os.path.exists(os.path.join(folder, "stop")) and time.monotonic() < deadline:
    most = max(most, len(server.GetClientInfo()))
    driver.Update()
    time.sleep(0.02)
server.Stop()
json.dump({"most": most, "name": server.GetServerName()},
          open(os.path.join(folder, "host.json"), "w"))
