"""A plain separable CMA-ES (diagonal covariance), the outside reference of the
optimiser benchmark. Coordinates live in [0, 1]; it maximises. Standard strategy
parameters: lambda = 4 + floor(3 ln n), log weights over the best half, cumulative
step-size adaptation, rank-one and rank-mu updates of the diagonal with the
learning rates scaled by (n + 2) / 3 for the separable form."""

import math
import random


class SepCMA:
    def __init__(self, n, rng, mean=None, sigma=0.3):
        self.n = n
        self.rng = rng
        self.mean = list(mean) if mean is not None else [0.5] * n
        self.sigma = sigma
        self.lam = 4 + int(3 * math.log(n))
        self.mu = self.lam // 2
        w = [math.log(self.mu + 0.5) - math.log(i + 1) for i in range(self.mu)]
        s = sum(w)
        self.w = [x / s for x in w]
        self.mueff = 1 / sum(x * x for x in self.w)
        mueff = self.mueff
        self.cs = (mueff + 2) / (n + mueff + 5)
        self.ds = 1 + 2 * max(0.0, math.sqrt((mueff - 1) / (n + 1)) - 1) + self.cs
        self.cc = (4 + mueff / n) / (n + 4 + 2 * mueff / n)
        c1 = 2 / ((n + 1.3) ** 2 + mueff)
        cmu = min(1 - c1, 2 * (mueff - 2 + 1 / mueff) / ((n + 2) ** 2 + mueff))
        scale = (n + 2) / 3
        self.c1 = min(1.0, c1 * scale)
        self.cmu = min(1 - self.c1, cmu * scale)
        self.chin = math.sqrt(n) * (1 - 1 / (4 * n) + 1 / (21 * n * n))
        self.ps = [0.0] * n
        self.pc = [0.0] * n
        self.c = [1.0] * n
        self.gen = 0

    def ask(self):
        """lambda points: (z, x unclipped); evaluate x clipped to [0, 1]."""
        out = []
        d = [math.sqrt(v) for v in self.c]
        for _ in range(self.lam):
            z = [self.rng.gauss(0, 1) for _ in range(self.n)]
            x = [self.mean[j] + self.sigma * d[j] * z[j] for j in range(self.n)]
            out.append((z, x))
        return out

    def tell(self, points, scores):
        n = self.n
        order = sorted(range(len(points)), key=lambda k: -scores[k])[: self.mu]
        d = [math.sqrt(v) for v in self.c]
        zw = [sum(self.w[i] * points[k][0][j] for i, k in enumerate(order)) for j in range(n)]
        yw = [d[j] * zw[j] for j in range(n)]
        self.mean = [self.mean[j] + self.sigma * yw[j] for j in range(n)]
        a = math.sqrt(self.cs * (2 - self.cs) * self.mueff)
        self.ps = [(1 - self.cs) * self.ps[j] + a * zw[j] for j in range(n)]
        norm = math.sqrt(sum(v * v for v in self.ps))
        self.gen += 1
        hs = norm / math.sqrt(1 - (1 - self.cs) ** (2 * self.gen)) < (1.4 + 2 / (n + 1)) * self.chin
        b = math.sqrt(self.cc * (2 - self.cc) * self.mueff)
        self.pc = [(1 - self.cc) * self.pc[j] + (b * yw[j] if hs else 0.0) for j in range(n)]
        for j in range(n):
            rankmu = sum(self.w[i] * (d[j] * points[k][0][j]) ** 2 for i, k in enumerate(order))
            self.c[j] = ((1 - self.c1 - self.cmu) * self.c[j]
                         + self.c1 * (self.pc[j] ** 2 + (0 if hs else self.cc * (2 - self.cc) * self.c[j]))
                         + self.cmu * rankmu)
        self.sigma *= math.exp((self.cs / self.ds) * (norm / self.chin - 1))


def _selftest():
    # Sphere in 10 dimensions, optimum at 0.3: the distance falls below 1e-3.
    rng = random.Random(1)
    es = SepCMA(10, rng)
    for _ in range(300):
        pts = es.ask()
        es.tell(pts, [-sum((v - 0.3) ** 2 for v in x) for _, x in pts])
    dist = math.sqrt(sum((v - 0.3) ** 2 for v in es.mean))
    assert dist < 1e-3, dist
    print("sepcma self-test: distance %.2e after 300 generations" % dist)


if __name__ == "__main__":
    _selftest()
