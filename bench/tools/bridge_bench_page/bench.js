// Times `rounds` calls of GetState and of the echo, interleaved so that both see the same
// moments of a shared machine, after a warm-up; reports every call's milliseconds.
const call = (name, args = []) => window.corvane.call(name, args);

async function timeOne(name) {
  const start = performance.now();
  await call(name);
  return performance.now() - start;
}

async function main() {
  const rounds = await call("bench.EchoService.Rounds");
  await call("main.MixerService.LoadStems");
  await call("bench.EchoService.Prepare");
  for (let i = 0; i < 50; i++) {
    await timeOne("main.MixerService.GetState");
    await timeOne("bench.EchoService.Echo");
  }
  const timings = { GetState: [], Echo: [] };
  for (let i = 0; i < rounds; i++) {
    timings.GetState.push(await timeOne("main.MixerService.GetState"));
    timings.Echo.push(await timeOne("bench.EchoService.Echo"));
  }
  document.getElementById("status").textContent = "done";
  await call("bench.EchoService.Report", [timings]);
}

main().catch((error) => {
  document.getElementById("status").textContent = String(error);
});
