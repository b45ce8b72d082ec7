export function App() {
  return <main class="app"><h1>Corvane</h1></main>;
}
