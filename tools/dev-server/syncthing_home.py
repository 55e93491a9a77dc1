"""A Syncthing home that talks over loopback only: no discovery, relays, NAT or usage reports."""

import os
import subprocess
import xml.etree.ElementTree as ET

LOOPBACK_OPTIONS = {
    "globalAnnounceEnabled": "false",
    "localAnnounceEnabled": "false",
    "relaysEnabled": "false",
    "natEnabled": "false",
    "urAccepted": "-1",
    "urSeen": "3",
    "crashReportingEnabled": "false",
    "autoUpgradeIntervalH": "0",
    "startBrowser": "false",
}


def prepare_home(syncthing, home, listen_port):
    """Makes keys and config.xml in `home` (when absent) and pins its options to loopback."""
    os.makedirs(home, mode=0o700, exist_ok=True)
    config = os.path.join(home, "config.xml")
    if not os.path.exists(config):
        subprocess.run(
            [syncthing, "generate", "--home", home, "--no-default-folder", "--skip-port-probing"],
            check=True,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
    tree = ET.parse(config)
    options = tree.getroot().find("options")
    if options is None:
        options = ET.SubElement(tree.getroot(), "options")
    for tag in ("listenAddress", "globalAnnounceServer"):
        for old in options.findall(tag):
            options.remove(old)
    listen = ET.SubElement(options, "listenAddress")
    listen.text = "tcp://127.0.0.1:%d" % listen_port
    for key, value in LOOPBACK_OPTIONS.items():
        node = options.find(key)
        if node is None:
            node = ET.SubElement(options, key)
        node.text = value
    tree.write(config, encoding="utf-8", xml_declaration=True)


if __name__ == "__main__":
    import argparse

    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--syncthing", default="syncthing")
    parser.add_argument("--home", required=True)
    parser.add_argument("--listen-port", type=int, required=True)
    args = parser.parse_args()
    prepare_home(args.syncthing, args.home, args.listen_port)
