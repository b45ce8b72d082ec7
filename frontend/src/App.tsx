import { MixerWindow } from "./window/MixerWindow";

export function App() {
  return <MixerWindow />;
}
