import "./footer.css";
import { useEffect, useRef, useState } from "preact/hooks";
import {
  cachedAppVersion,
  getAppVersion,
  normalizeUpdateStatus,
  onUpdateState,
  Restart,
  UpdateState,
  type PlainUpdateStatus,
} from "../client/update";
import { footerView, restartErrorText } from "./footerView";
import { memo } from "../track/memo";
import { ShownInCapitals } from "../ShownInCapitals";

/** The pill in the lower right corner: program version and self-update news. */
function AppFooterView() {
  const [status, setStatus] = useState<PlainUpdateStatus>(() => normalizeUpdateStatus(undefined));
  const [restarting, setRestarting] = useState(false);
  const [restartError, setRestartError] = useState<string | null>(null);
  const [version, setVersion] = useState(() => cachedAppVersion() ?? "dev");
  // Two presses in one go must send one restart; the state above only
  // changes with the next render.
  const restartRunning = useRef(false);

  useEffect(() => {
    let alive = true;
    getAppVersion().then((v) => {
      if (alive) setVersion(v);
    });
    // Subscribe before asking, so no change slips between the two.
    const unsubscribe = onUpdateState((data) => setStatus(normalizeUpdateStatus(data)));
    UpdateState().then(
      (answer) => {
        if (alive) setStatus(normalizeUpdateStatus(answer));
      },
      () => {},
    );
    return () => {
      alive = false;
      unsubscribe();
    };
  }, []);

  const restart = async () => {
    if (restartRunning.current) return;
    restartRunning.current = true;
    setRestarting(true);
    setRestartError(null);
    try {
      // On success the program replaces itself; the button keeps its
      // restarting form until the page goes away.
      await Restart();
    } catch (reason) {
      setRestartError(restartErrorText(reason));
      restartRunning.current = false;
      setRestarting(false);
    }
  };

  const view = footerView(status, restartError);
  return (
    <footer class="app-footer">
      {view.note !== null && <span class="app-footer-note" role="status">{view.note}</span>}
      {view.showRestart && (
        <button
          type="button"
          class={restarting ? "app-restart is-pending" : "app-restart"}
          title={restarting ? "Restarting to apply update..." : "Restart application to finish update"}
          disabled={restarting}
          onClick={restart}
        >
          <ShownInCapitals text={restarting ? "Restarting..." : "Restart to apply update"} />
        </button>
      )}
      {view.error !== null && <span class="app-footer-error" role="alert">{view.error}</span>}
      <span class="app-footer-version" role="note">v{version}</span>
    </footer>
  );
}

/** It takes nothing from the window, so the window's redraws pass it by. */
export const AppFooter = memo(AppFooterView);
