#!/usr/bin/env python3
"""End to end in the real web view: the agent under WebKitWebDriver against the dev server.

Scenarios (one per run, each in its own private session):
  sign_in   wrong password, an error body with markup, the agent killed, a new run, the right password
  main_job  folder, status, a file that reaches the service, rescan, report, restart, disconnect
  walk      the main job as the run command shows it: sign in, choose, start, write, arrive
  hostile   a program of another user takes Syncthing's address before an enrolled start; a page
            message nested 100,000 levels deep; the taken address again under a libcurl that
            refuses the connection callback
"""

import argparse
import contextlib
import json
import os
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stack  # noqa: E402
from stack import Agent, DevServer, Page, step  # noqa: E402
from webdriver import wait_for  # noqa: E402

MARKUP = '<b id="injected">gras</b><img src="x" onerror="document.title=\'pwned\'">'


def expect(what, actual, expected):
    if actual != expected:
        raise AssertionError("%s: expected %r, got %r" % (what, expected, actual))
    print("    ok: %s = %r" % (what, actual), flush=True)


def expect_one_syncthing_held(agent, home):
    serving = stack.syncthings_of(home)
    expect("Syncthings of the agent's home", len(serving), 1)
    expect("it is the agent's own child", serving[0] in agent.children(), True)


def sign_in(page, server, password):
    page.type_into("username", server.info["user"])
    page.type_into("password", password)
    page.type_into("device-name", "PC bureau e2e")
    page.click("login-btn")


def wait_login_answer(page):
    # textContent: the rendered text of a button on a hidden screen is empty.
    wait_for("the sign-in answer",
             lambda: page.s.by_id("login-btn").prop("textContent") == "Se connecter", 150)


def choose_folder(page, folder):
    before = stack.visible_windows()
    page.click_later("choose-folder-btn")
    stack.pick_folder_in_chooser(before, folder, lambda: page.s.by_id("folder-path").prop("value") == folder)


def file_at_service(server, name, content):
    def probe():
        for device in server.state()["devices"]:
            path = os.path.join(device["folder_path"], name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    return path if f.read() == content else False
        return False
    return probe


def scenario_sign_in(args, work, server):
    agent = Agent(args.agent, work, "agent")
    try:
        page = Page(agent.session)
        page.wait_screen("login-screen")
        page.shot(args.artifacts, "1-sign-in.png")

        step("a wrong password")
        sign_in(page, server, "not-the-password")
        wait_login_answer(page)
        expect("login-error", page.text("login-error"), "login_failed_401 Unauthorized")
        expect("screen", page.active_screen(), "login-screen")
        page.shot(args.artifacts, "1-sign-in-refused.png")

        step("an enrollment refused with markup in its body")
        server.fail_next("/dorodaz/enroll", 500, MARKUP)
        sign_in(page, server, server.info["password"])
        wait_login_answer(page)
        expect("login-error", page.text("login-error"), "enroll_failed_500 Internal Server Error: " + MARKUP)
        expect("elements made from the error",
               page.s.execute("return document.getElementById('login-error').children.length"), 0)
        expect("injected element", page.s.execute("return document.getElementById('injected')"), None)
        page.shot(args.artifacts, "1-sign-in-markup-as-text.png")
        expect("Syncthings of the agent's home after the failed sign-ins", stack.syncthings_of(args.home), [])
    finally:
        step("the agent ended without a word (SIGKILL)")
        agent.kill()

    step("a new run, the right password")
    agent = Agent(args.agent, work, "agent-again")
    try:
        page = Page(agent.session)
        page.wait_screen("login-screen")
        sign_in(page, server, server.info["password"])
        wait_login_answer(page)
        try:
            page.wait_screen("folder-screen")
        except AssertionError as e:
            raise AssertionError("%s; login-error: %r" % (e, page.text("login-error")))
        expect("login-error", page.text("login-error"), "")
        expect("password field", page.s.by_id("password").prop("value"), "")
        expect("enrollments", [e["status"] for e in server.requests("/dorodaz/enroll")], [500, 200])
        expect_one_syncthing_held(agent, args.home)
        page.shot(args.artifacts, "2-folder.png")
    finally:
        agent.stop()


def start_on_folder(args, work, server, folder, with_checks):
    agent = Agent(args.agent, work, "agent")
    page = Page(agent.session)
    step("sign in with the demo account")
    page.wait_screen("login-screen")
    sign_in(page, server, server.info["password"])
    wait_login_answer(page)
    page.wait_screen("folder-screen")
    if with_checks:
        page.shot(args.artifacts, "2-folder.png")

    step("choose the folder %s in the folder chooser" % folder)
    choose_folder(page, folder)
    expect("start button enabled", page.s.by_id("start-sync-btn").enabled(), True)

    step("start the synchronisation")
    page.click("start-sync-btn")
    page.wait_screen("status-screen", 90)
    page.wait_text("status-connected", "Dorodazé", 90)
    page.wait_text("status-state", "à jour", 90)
    return agent, page


def write_and_see_arrive(page, server, folder, name, count, rescan):
    content = ("écrit à %s\n" % time.strftime("%H:%M:%S")).encode()
    step("write %s into the chosen folder" % name)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)
    if rescan:
        step("Resynchroniser maintenant")
        page.click("rescan-btn")
        time.sleep(1)
        expect("status-error after the rescan", page.text("status-error"), "")
    step("wait for %s at the service" % name)
    arrived = wait_for(name + " at the dev server", file_at_service(server, name, content), 90)
    print("    ok: %s arrived at the service: %s" % (name, arrived), flush=True)
    page.wait_text("status-files", "%d / %d" % (count, count), 60)
    print("    ok: status-files = %r" % page.text("status-files"), flush=True)


def scenario_main_job(args, work, server):
    folder = os.path.join(os.environ["HOME"], "Zirora")
    os.makedirs(folder, exist_ok=True)
    for i in (1, 2):
        with open(os.path.join(folder, "avant-%d.txt" % i), "w") as f:
            f.write("fichier %d\n" % i)

    agent, page = start_on_folder(args, work, server, folder, with_checks=True)
    try:
        page.wait_text("status-files", "2 / 2", 90)
        # a long path is cut with an ellipsis on screen: compare the text itself
        expect("status-folder", page.s.by_id("status-folder").prop("textContent"), folder)
        expect("status-folder tooltip", page.s.by_id("status-folder").prop("title"), folder)
        expect("status-need-files", page.text("status-need-files"), "0")
        expect("status-need-bytes", page.text("status-need-bytes"), "0 o")
        expect("status-eta", page.text("status-eta"), "À jour")
        page.shot(args.artifacts, "3-status.png")

        write_and_see_arrive(page, server, folder, "nouveau.txt", 3, rescan=True)

        step("report a problem")
        page.click("report-toggle-btn")
        page.type_into("report-message", "  Rien ne bouge depuis ce matin <script>  ")
        page.click("report-send-btn")
        wait_for("the report's success line", lambda: page.s.by_id("report-success").displayed(), 60)
        expect("report-error", page.text("report-error"), "")
        reports = server.requests("/dorodaz/report-issue")
        expect("reports at the service", [r["status"] for r in reports], [201])
        expect("message", reports[0]["message"], "Rien ne bouge depuis ce matin <script>")
        diagnostics = reports[0]["diagnostics"]
        expect("diagnostics keys", sorted(diagnostics),
               ["app_version", "connected", "device_name", "has_folder", "need_files", "os", "sync_state"])
        expect("app_version", diagnostics["app_version"], "0.3.0")
        expect("has_folder", diagnostics["has_folder"], True)
        expect("connected", diagnostics["connected"], True)
        expect("device_name", diagnostics["device_name"], "PC bureau e2e")
    finally:
        step("stop the agent")
        agent.stop()

    step("start the agent again: it comes back on the status screen by itself")
    agent = Agent(args.agent, work, "agent-again")
    try:
        page = Page(agent.session)
        page.wait_screen("status-screen", 60)
        page.wait_text("status-connected", "Dorodazé", 120)
        page.wait_text("status-files", "3 / 3", 60)
        expect_one_syncthing_held(agent, args.home)

        step("Déconnecter cet appareil, confirmed")
        page.click_later("disconnect-btn")
        text = wait_for("the confirmation", lambda: agent.session.alert_text(), 30)
        expect("confirmation", text, "Déconnecter cet appareil ? La synchronisation s'arrêtera.")
        agent.session.accept_alert()
        page.wait_screen("login-screen", 60)
        notices = server.requests("/dorodaz/disconnect")
        expect("disconnect notices at the service", [n["status"] for n in notices], [200])
        devices = server.state()["devices"]
        expect("device disconnected at the service", [d["disconnected"] for d in devices], [True])
    finally:
        agent.stop()


def scenario_walk(args, work, server):
    folder = os.path.join(os.environ["HOME"], "Zirora")
    os.makedirs(folder, exist_ok=True)
    agent, page = start_on_folder(args, work, server, folder, with_checks=False)
    try:
        write_and_see_arrive(page, server, folder, "bonjour.txt", 1, rescan=False)
        step("the main job works: the file is at the service")
    finally:
        agent.stop()


def scenario_hostile(args, work, server):
    folder = os.path.join(os.environ["HOME"], "Zirora")
    os.makedirs(folder, exist_ok=True)
    agent, page = start_on_folder(args, work, server, folder, with_checks=False)
    step("Quitter: the enrolled agent ends, its Syncthing goes on; then that Syncthing ends too")
    agent.stop()
    for pid in stack.syncthings_of(args.home):
        stack.stop_pid(pid)

    step("another user's program binds 127.0.0.1:8384 and listens once the agent's Syncthing shows")
    with squatted_start(args, work, "agent-squatted") as (agent, page, squatter):
        refusal = "syncthing_address_in_use: 127.0.0.1:8384 is held by another program"
        page.wait_text("status-error", refusal, 30)
        connections = thirty_seconds_of_status(squatter)
        expect("polls that reached the squatter's listener", connections >= 5, True)
        expect("status-error", page.text("status-error"), refusal)
        expect_agent_runs(agent)
        page.shot(args.artifacts, "squatted.png")

        step("a page message nested 100,000 levels deep")
        reply = page.s.execute("""
            var deep = "[".repeat(100000) + "]".repeat(100000);
            return window.webkit.messageHandlers.zirora.postMessage('{"cmd":"get_local_state","args":' + deep + '}');""")
        print("    reply: %r" % reply, flush=True)
        expect("the reply is an error", json.loads(reply).get("err") is not None, True)
        step("the agent answers the next call")
        state = page.s.execute("return window.__ZIRORA__.core.invoke('get_local_state');")
        expect("enrolled, in the next call's answer", state["enrolled"], True)

    squatted_under_a_libcurl_without_the_peer_check(args, work)


def squatted_under_a_libcurl_without_the_peer_check(args, work):
    """The squatted start again, with libcurl made to refuse the connection callback as one older
    than 7.80 does: the agent must refuse every keyed request instead of sending it unchecked, and
    go on making them as the status screen polls."""
    refusals = os.environ.get("ZV_TEST_CURL_REFUSALS")
    if not refusals or not os.path.exists(refusals):
        raise RuntimeError("ZV_TEST_CURL_REFUSALS must name the curl_refusals library (tests/e2e/CMakeLists.txt sets it)")
    step("the squatted start again, under a libcurl that refuses CURLOPT_PREREQFUNCTION and CURLOPT_PREREQDATA")
    log = os.path.join(work, "refused-curl-options.log")
    env = {"LD_PRELOAD": refusals, "ZV_REFUSE_CURL_OPTIONS": "CURLOPT_PREREQFUNCTION,CURLOPT_PREREQDATA",
           "ZV_REFUSED_CURL_OPTIONS_LOG": log}
    with squatted_start(args, work, "agent-squatted-old-libcurl", env) as (agent, page, squatter):
        before = refused_peer_checks(log)
        connections = thirty_seconds_of_status(squatter)
        after = refused_peer_checks(log)
        print("    refused CURLOPT_PREREQFUNCTION: %d at the start of the 30 s, %d at the end" % (before, after),
              flush=True)
        expect("connections that reached it", connections, 0)
        # The status screen polls every 3 s: an agent that gave up after its first refusal adds none.
        expect("requests refused over the 30 s, at least 5", after - before >= 5, True)
        refusal = ("libcurl refused option CURLOPT_PREREQFUNCTION (An unknown option was passed in to libcurl)"
                   " for url (http://127.0.0.1:8384/")
        wait_for("status-error to name the refused option", lambda: page.text("status-error").startswith(refusal), 30)
        print("    status-error: %r" % page.text("status-error"), flush=True)
        expect_agent_runs(agent)
        state = page.s.execute("return window.__ZIRORA__.core.invoke('get_local_state');")
        expect("enrolled, in the agent's answer", state["enrolled"], True)
        page.shot(args.artifacts, "squatted-old-libcurl.png")


def refused_peer_checks(log):
    """The requests that the preloaded libcurl has refused the connection callback so far."""
    try:
        with open(log) as f:
            return sum(1 for line in f if line == "CURLOPT_PREREQFUNCTION\n")
    except FileNotFoundError:
        return 0


@contextlib.contextmanager
def squatted_start(args, work, name, env=None):
    """The enrolled agent started while another user's program (this user's where no other can run)
    holds 127.0.0.1:8384, on its status screen once the squatter listens; both stop afterwards."""
    squatter = stack.Squatter(8384, args.home)
    print("    the squatter runs as %s" % ("another user" if squatter.other_user else "this user"), flush=True)
    agent = Agent(args.agent, work, name, env=env)
    try:
        page = Page(agent.session)
        page.wait_screen("status-screen", 60)
        wait_for("the squatter listening", lambda: squatter.facts()[0], 60)
        yield agent, page, squatter
    finally:
        agent.stop()
        squatter.stop()


def thirty_seconds_of_status(squatter):
    """Leaves the status screen polling for 30 s; nothing may reach the squatter but connections,
    whose count it returns."""
    step("30 s of the status screen")
    time.sleep(30)
    _, connections, received = squatter.facts()
    print("    the squatter saw %d connections and %d bytes" % (connections, len(received)), flush=True)
    expect("requests carrying the key that reached it", received.count(b"X-API-Key"), 0)
    expect("bytes that reached it", received, b"")
    return connections


def expect_agent_runs(agent):
    agents = stack.children_of(agent.driver.pid)
    expect("the agent runs", bool(agents) and all(stack.cmdline_of(pid) for pid in agents), True)


SCENARIOS = {"sign_in": scenario_sign_in, "main_job": scenario_main_job, "walk": scenario_walk,
             "hostile": scenario_hostile}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--agent", required=True, help="the agent built with ZIRORA_AUTOMATION")
    parser.add_argument("--port", type=int, required=True, help="the dev server port the agent was built for")
    parser.add_argument("--artifacts", help="folder for the screenshots")
    args = parser.parse_args()
    args.agent = os.path.abspath(args.agent)
    if args.artifacts:
        args.artifacts = os.path.join(os.path.abspath(args.artifacts), args.scenario)

    if not os.environ.get("DISPLAY"):
        sys.exit("e2e: no DISPLAY; run inside scripts/with-test-session.sh")
    # the dev server's port is baked into the agent, and the agent's Syncthing takes 8384
    stack.wait_ports_free([args.port, 8384])
    work = tempfile.mkdtemp(prefix="zv-e2e-")
    step("dev server on port %d (work folder %s)" % (args.port, work))
    home = args.home = stack.prepare_agent_syncthing_home()
    server = DevServer(work, args.port)
    print("    demo account: user %s, password %s" % (server.info["user"], server.info["password"]), flush=True)
    ok = False
    try:
        SCENARIOS[args.scenario](args, work, server)
        ok = True
    finally:
        stack.kill_leftovers(home)
        server.stop()
        if not ok:
            for name in sorted(os.listdir(work)):
                if name.endswith((".log", ".out")):
                    print("---- %s (last lines)" % name)
                    with open(os.path.join(work, name), errors="replace") as f:
                        print("".join(f.readlines()[-40:]))
            # Kept for a look at what failed; it holds the dev server's state and its demo password.
            print("the work folder is kept: %s" % work, flush=True)
        else:
            shutil.rmtree(work)
    print("%s: %s" % (args.scenario, "passed" if ok else "FAILED"), flush=True)


if __name__ == "__main__":
    main()
