import { PageBackdrop } from "./backdrop/PageBackdrop";
import { MixerWindow } from "./window/MixerWindow";

export function App() {
  return (
    <>
      <PageBackdrop />
      <MixerWindow />
    </>
  );
}
