"""The page and the program's GTK windows as the accessibility bus shows them (AT-SPI):
nodes found by role and accessible name, pressed through their action, read through
their text, set through their value."""
import pyatspi

from .waiting import wait_for


def application(pid, timeout=60.0):
    """The accessible application of process `pid`."""
    def find():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == pid:
                return app
        return None
    return wait_for(find, timeout, f"the accessible application of pid {pid}")


def walk(node):
    """Every node below `node` (itself first), depth first in document order."""
    stack = [node]
    while stack:
        current = stack.pop()
        if current is None:
            continue
        yield current
        try:
            count = current.childCount
        except Exception:
            continue
        stack.extend(current.getChildAtIndex(i) for i in reversed(range(count)))


def matches(node, role=None, name=None, showing=False):
    try:
        if role is not None and node.getRoleName() != role:
            return False
        if name is not None and node.name != name:
            return False
        if showing and not node.getState().contains(pyatspi.STATE_SHOWING):
            return False
        return True
    except Exception:
        return False


def find_all(root, role=None, name=None, showing=False):
    return [n for n in walk(root) if matches(n, role, name, showing)]


def find(root, role=None, name=None, timeout=60.0, showing=False):
    """The first node with this role and name, waiting for it to appear."""
    what = f"a {role or 'node'} named {name!r}" if name is not None else f"a {role}"
    return wait_for(lambda: next(iter(find_all(root, role, name, showing)), None), timeout, what)


def absent(root, role=None, name=None):
    return not find_all(root, role, name)


def text(node):
    """A node's text: its text interface when it has one, else its name."""
    try:
        return node.queryText().getText(0, -1)
    except NotImplementedError:
        return node.name


def texts(root, role):
    return [text(n) for n in find_all(root, role)]


def press(node):
    """The node's first action: what a click or Enter does to a button."""
    action = node.queryAction()
    if action.nActions < 1:
        raise AssertionError(f"{node.getRoleName()} {node.name!r} has no action")
    if not action.doAction(0):
        raise AssertionError(f"{node.getRoleName()} {node.name!r} refused its action")


def enabled(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_ENABLED) and states.contains(pyatspi.STATE_SENSITIVE)


def value(node):
    return node.queryValue().currentValue


def set_value(node, number):
    """Sets a slider (a range input fires its input and change events)."""
    node.queryValue().currentValue = number


PAGE_ADDRESS = "corvane://app/"


def page_address(node):
    """The address a document shows, from its document attributes ("" when it has none)."""
    try:
        for attribute in node.queryDocument().getAttributes():
            if attribute.startswith("URI:"):
                return attribute[len("URI:"):]
    except Exception:
        pass
    return ""


def is_page(node):
    """Whether `node` is a living document of the program's own page. Before the page
    commits, WebKit may expose a blank document that is dropped a moment later; a node
    kept from then reads as empty for good."""
    try:
        return (node.getRoleName() == "document web"
                and not node.getState().contains(pyatspi.STATE_DEFUNCT)
                and page_address(node).startswith(PAGE_ADDRESS))
    except Exception:
        return False


class Page:
    """The program's page document inside its accessible application. The document is
    looked up again whenever the one held is no longer the page's."""

    def __init__(self, pid, timeout=60.0):
        self.app = application(pid, timeout)
        self._document = None
        self._document = self._find_document(timeout)

    def _find_document(self, timeout):
        return wait_for(lambda: next((n for n in find_all(self.app, "document web") if is_page(n)),
                                     None), timeout, f"the page's document ({PAGE_ADDRESS})")

    @property
    def document(self):
        if not is_page(self._document):
            self._document = self._find_document(60.0)
        return self._document

    def _first(self, role, name, condition=lambda node: True):
        return next((n for n in find_all(self.document, role, name) if condition(n)), None)

    def button(self, name, timeout=60.0):
        return wait_for(lambda: self._first("push button", name), timeout,
                        f"a push button named {name!r}")

    def press(self, name, timeout=60.0):
        """Presses the named button once it shows and is enabled."""
        node = wait_for(lambda: self._first("push button", name, enabled), timeout,
                        f"an enabled button named {name!r}")
        press(node)

    def tracks(self):
        """The track strips (articles named after their tracks) from top to bottom, the
        order of the track ids."""
        return sorted(find_all(self.document, "article"), key=lambda n: extents(n)[1])

    def track(self, name):
        return wait_for(lambda: self._first("article", name), 60.0, f"an article named {name!r}")

    def has_button(self, name):
        return bool(find_all(self.document, "push button", name))

    def paragraphs(self):
        return texts(self.document, "paragraph")

    def wait_text(self, wanted, timeout=60.0, role="paragraph"):
        """Waits until a node of `role` reads exactly `wanted` (or satisfies it, if callable)."""
        check = wanted if callable(wanted) else (lambda t: t == wanted)
        try:
            return wait_for(lambda: next((t for t in texts(self.document, role) if check(t)),
                                         None), timeout, f"a {role} reading {wanted!r}")
        except AssertionError as error:
            raise AssertionError(f"{error}; the page shows {texts(self.document, role)!r}")


def extents(node):
    """(x, y, width, height) of the node on the screen."""
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height
