"""A small driver for a running program's accessibility tree (AT-SPI), the
way a screen reader or dogtail reaches it: find by role and accessible name,
press, type, read. Every wait has a deadline and says what it waited for."""
import subprocess
import time

import pyatspi


class StepFailed(AssertionError):
    pass


class Desktop:
    def __init__(self, app_names, shots_dir):
        self.app_names = app_names
        self.shots_dir = shots_dir
        self.step = "start"

    # ---- waiting -----------------------------------------------------------
    def wait_for(self, what, probe, timeout=20.0, interval=0.1):
        deadline = time.monotonic() + timeout
        last_error = None
        while True:
            try:
                value = probe()
                if value:
                    return value
            except Exception as error:  # a node can vanish while we look
                last_error = error
            if time.monotonic() >= deadline:
                detail = f" (last error: {last_error})" if last_error else ""
                raise StepFailed(f"step '{self.step}': {what} did not happen within "
                                 f"{timeout:.0f} s{detail}")
            time.sleep(interval)

    # ---- the tree ------------------------------------------------------------
    def app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name in self.app_names:
                return a
        return None

    @staticmethod
    def walk(root, max_nodes=20000):
        stack, seen = [root], 0
        while stack and seen < max_nodes:
            node = stack.pop()
            if node is None:
                continue
            seen += 1
            yield node
            try:
                count = node.childCount
            except Exception:
                continue
            for i in range(count - 1, -1, -1):
                try:
                    stack.append(node.getChildAtIndex(i))
                except Exception:
                    pass

    @staticmethod
    def showing(node):
        try:
            return node.getState().contains(pyatspi.STATE_SHOWING)
        except Exception:
            return False

    def find_all(self, role=None, name=None, contains=None, root=None, visible=True):
        root = root or self.app()
        if root is None:
            return []
        found = []
        for node in self.walk(root):
            try:
                if role and node.getRoleName() != role:
                    continue
                n = node.name or ""
                if name is not None and n != name:
                    continue
                if contains is not None and contains not in n:
                    continue
                if visible and not self.showing(node):
                    continue
                found.append(node)
            except Exception:
                continue
        return found

    def find(self, role=None, name=None, contains=None, root=None):
        nodes = self.find_all(role, name, contains, root)
        return nodes[0] if nodes else None

    def wait_node(self, role=None, name=None, contains=None, timeout=20.0, root=None):
        label = name if name is not None else contains
        return self.wait_for(f"the {role or 'control'} \"{label}\" appeared",
                             lambda: self.find(role, name, contains, root), timeout)

    def texts(self, root=None):
        out = []
        for node in self.walk(root or self.app()):
            try:
                if node.getRoleName() in ("label", "text", "static", "paragraph") and \
                        self.showing(node):
                    text = node.name or ""
                    if not text and node.getRoleName() == "text":
                        t = node.queryText()
                        text = t.getText(0, t.characterCount)
                    if text:
                        out.append(text)
            except Exception:
                continue
        return out

    # ---- acting --------------------------------------------------------------
    def press(self, node):
        action = node.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("press", "Press", "click", "activate", "Toggle", "toggle"):
                action.doAction(i)
                return
        action.doAction(0)

    def enabled(self, node):
        try:
            return node.getState().contains(pyatspi.STATE_ENABLED)
        except Exception:
            return False

    def press_named(self, role, name, timeout=20.0):
        node = self.wait_for(f"the {role} \"{name}\" became enabled",
                             lambda: next((n for n in self.find_all(role, name)
                                           if self.enabled(n)), None), timeout)
        self.press(node)
        return node

    def type_into(self, node, text):
        node.queryEditableText().setTextContents(text)

    def click_at_centre(self, node):
        x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"],
                       check=True, timeout=10)

    def choose_in_combo(self, combo, item_name, timeout=15.0):
        """Qt exposes no working selection on a combo box's items: open its
        menu and click the item, as a person would."""
        combo.queryAction().doAction(0)
        item = self.wait_for(f"the list item \"{item_name}\" was shown",
                             lambda: next((n for n in self.find_all("list item", None,
                                                                    item_name, root=combo)
                                           ), None), timeout)
        self.click_at_centre(item)
        self.wait_for(f"the selection showed \"{item_name}\"",
                      lambda: item_name in (combo.name or ""), timeout)

    # ---- pictures ------------------------------------------------------------
    def shot(self, name):
        subprocess.run(["import", "-window", "root", f"{self.shots_dir}/{name}.png"],
                       check=False, timeout=30)
